// Opens a package with Apache POI's OPCPackage, reads every part through it and checks that
// the file-system manifest is related to the package with its own content type.
//
//   java -cp <poi jars> OpenWithPoi.java <package> <relationship type> <content type>
import java.io.InputStream;
import org.apache.poi.openxml4j.opc.OPCPackage;
import org.apache.poi.openxml4j.opc.PackageAccess;
import org.apache.poi.openxml4j.opc.PackagePart;
import org.apache.poi.openxml4j.opc.PackageRelationshipCollection;
import org.apache.poi.openxml4j.opc.PackagingURIHelper;

public class OpenWithPoi {
    public static void main(String[] args) throws Exception {
        try (OPCPackage pkg = OPCPackage.open(args[0], PackageAccess.READ)) {
            long bytes = 0;
            for (PackagePart part : pkg.getParts()) {
                try (InputStream in = part.getInputStream()) {
                    bytes += in.readAllBytes().length;
                }
            }
            PackageRelationshipCollection manifests = pkg.getRelationshipsByType(args[1]);
            if (manifests.size() != 1) throw new IllegalStateException("manifest relationships: " + manifests.size());
            PackagePart manifest = pkg.getPart(PackagingURIHelper.createPartName(manifests.getRelationship(0).getTargetURI()));
            if (manifest == null) throw new IllegalStateException("the manifest part is missing");
            if (!manifest.getContentType().equals(args[2]))
                throw new IllegalStateException("manifest content type: " + manifest.getContentType());
            System.out.println("POI read " + pkg.getParts().size() + " parts (" + bytes + " bytes); manifest "
                               + manifest.getPartName().getName());
        }
    }
}
