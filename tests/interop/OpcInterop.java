// Dumps an OPC package through Apache POI in the stable text form of opc_interop_tool, or
// writes a package with custom parts, relationships and core properties through POI.
//
//   java -cp CLASSPATH OpcInterop dump PACKAGE
//   java -cp CLASSPATH OpcInterop write PACKAGE

import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Date;
import java.util.List;
import java.util.Locale;
import java.util.Optional;
import java.util.TimeZone;
import java.util.zip.CRC32;

import org.apache.poi.openxml4j.opc.OPCPackage;
import org.apache.poi.openxml4j.opc.PackageAccess;
import org.apache.poi.openxml4j.opc.PackagePart;
import org.apache.poi.openxml4j.opc.PackageProperties;
import org.apache.poi.openxml4j.opc.PackageRelationship;
import org.apache.poi.openxml4j.opc.PackagingURIHelper;
import org.apache.poi.openxml4j.opc.TargetMode;

public final class OpcInterop {
    private static final String CORE_PROPERTIES = "application/vnd.openxmlformats-package.core-properties+xml";

    private static String normalise(String contentType) {
        String[] pieces = contentType.replace(" ", "").split(";");
        List<String> parameters = new ArrayList<>();
        for (int i = 1; i < pieces.length; i++) {
            int eq = pieces[i].indexOf('=');
            String value = pieces[i].substring(eq + 1);
            if (value.length() >= 2 && value.startsWith("\"") && value.endsWith("\"")) {
                value = value.substring(1, value.length() - 1);
            }
            parameters.add(pieces[i].substring(0, eq).toLowerCase(Locale.ROOT) + "=" + value);
        }
        Collections.sort(parameters);
        StringBuilder text = new StringBuilder(pieces[0].toLowerCase(Locale.ROOT));
        for (String p : parameters) text.append(';').append(p);
        return text.toString();
    }

    private static void addRelationships(List<String> lines, String source, Iterable<PackageRelationship> rels) {
        for (PackageRelationship r : rels) {
            boolean external = r.getTargetMode() == TargetMode.EXTERNAL;
            lines.add("rel " + source + " " + r.getId() + " " + r.getRelationshipType() + " "
                      + (external ? "External" : "Internal") + " " + r.getTargetURI().toString());
        }
    }

    private static String time(Date date) {
        SimpleDateFormat format = new SimpleDateFormat("yyyy-MM-dd'T'HH:mm:ss'Z'", Locale.ROOT);
        format.setTimeZone(TimeZone.getTimeZone("UTC"));
        return format.format(date);
    }

    private static void text(List<String> lines, String name, Optional<String> value) {
        if (value.isPresent() && !value.get().isEmpty()) lines.add("core " + name + " " + value.get());
    }

    private static void date(List<String> lines, String name, Optional<Date> value) {
        if (value.isPresent()) lines.add("core " + name + " " + time(value.get()));
    }

    private static void dump(String path) throws Exception {
        List<String> lines = new ArrayList<>();
        try (OPCPackage pkg = OPCPackage.open(path, PackageAccess.READ)) {
            for (PackagePart part : pkg.getParts()) {
                if (part.isRelationshipPart()) continue;
                String name = part.getPartName().getName();
                String line = "part " + name + " " + normalise(part.getContentType());
                if (!CORE_PROPERTIES.equals(part.getContentType())) {
                    CRC32 crc = new CRC32();
                    long size = 0;
                    try (InputStream in = part.getInputStream()) {
                        byte[] buffer = new byte[65536];
                        for (int n; (n = in.read(buffer)) > 0;) {
                            crc.update(buffer, 0, n);
                            size += n;
                        }
                    }
                    line += " size=" + size + " crc=" + String.format("%08x", crc.getValue());
                }
                lines.add(line);
                addRelationships(lines, name, part.getRelationships());
            }
            addRelationships(lines, "/", pkg.getRelationships());
            if (pkg.getRelationshipsByType(PackageRelationshipTypesHolder.CORE).size() > 0) {
                PackageProperties p = pkg.getPackageProperties();
                text(lines, "title", p.getTitleProperty());
                text(lines, "subject", p.getSubjectProperty());
                text(lines, "creator", p.getCreatorProperty());
                text(lines, "keywords", p.getKeywordsProperty());
                text(lines, "description", p.getDescriptionProperty());
                text(lines, "lastModifiedBy", p.getLastModifiedByProperty());
                text(lines, "revision", p.getRevisionProperty());
                date(lines, "lastPrinted", p.getLastPrintedProperty());
                date(lines, "created", p.getCreatedProperty());
                date(lines, "modified", p.getModifiedProperty());
                text(lines, "category", p.getCategoryProperty());
                text(lines, "identifier", p.getIdentifierProperty());
                text(lines, "contentStatus", p.getContentStatusProperty());
                text(lines, "language", p.getLanguageProperty());
                text(lines, "version", p.getVersionProperty());
            }
            pkg.revert();
        }
        Collections.sort(lines);
        StringBuilder out = new StringBuilder();
        for (String line : lines) out.append(line).append('\n');
        System.out.write(out.toString().getBytes(StandardCharsets.UTF_8));
        System.out.flush();
    }

    private static void write(PackagePart part, byte[] bytes) throws Exception {
        try (OutputStream out = part.getOutputStream()) {
            out.write(bytes);
        }
    }

    private static void writeSample(String path) throws Exception {
        try (OPCPackage pkg = OPCPackage.create(path)) {
            PackagePart data = pkg.createPart(PackagingURIHelper.createPartName("/poi/data.xml"),
                                              "application/vnd.example.data+xml");
            write(data, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><data xmlns=\"http://example.com/data\">7</data>"
                            .getBytes(StandardCharsets.UTF_8));
            PackagePart blob = pkg.createPart(PackagingURIHelper.createPartName("/poi/media/blob.bin"),
                                              "application/octet-stream");
            byte[] bytes = new byte[70000];
            for (int i = 0; i < bytes.length; i++) bytes[i] = (byte) ((i * 31) ^ (i >> 5));
            write(blob, bytes);
            PackagePart notes = pkg.createPart(PackagingURIHelper.createPartName("/poi/notes.txt"),
                                               "text/plain;charset=utf-8");
            write(notes, "caf\u00e9 from POI\n".getBytes(StandardCharsets.UTF_8));

            pkg.addRelationship(data.getPartName(), TargetMode.INTERNAL, "http://example.com/relationships/data",
                                "rIdData");
            pkg.addExternalRelationship("https://example.com/poi?x=1&y=2", "http://example.com/relationships/site",
                                        "rIdSite");
            data.addRelationship(blob.getPartName(), TargetMode.INTERNAL, "http://example.com/relationships/blob",
                                 "rIdBlob");
            data.addRelationship(notes.getPartName(), TargetMode.INTERNAL, "http://example.com/relationships/notes",
                                 "rIdNotes");

            PackageProperties p = pkg.getPackageProperties();
            p.setTitleProperty("Written by POI");
            p.setSubjectProperty("Interop");
            p.setCreatorProperty("OpcInterop");
            p.setKeywordsProperty("poi zip");
            p.setDescriptionProperty("A package that POI wrote");
            p.setLastModifiedByProperty("poi tester");
            p.setRevisionProperty("5");
            p.setLastPrintedProperty("2022-03-04T05:06:07Z");
            p.setCreatedProperty("2021-01-02T03:04:05Z");
            p.setModifiedProperty("2022-06-07T08:09:10Z");
            p.setCategoryProperty("poi samples");
            p.setIdentifierProperty("urn:example:poi");
            p.setContentStatusProperty("Draft");
            p.setLanguageProperty("de-DE");
            p.setVersionProperty("2.5");
        }
    }

    /** The core-properties relationship type, spelt out so the tool needs no other class. */
    private static final class PackageRelationshipTypesHolder {
        static final String CORE =
            "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2 || !(args[0].equals("dump") || args[0].equals("write"))) {
            System.err.println("usage: OpcInterop dump|write PACKAGE");
            System.exit(2);
        }
        if (args[0].equals("dump")) {
            dump(args[1]);
        } else {
            writeSample(args[1]);
        }
    }
}
