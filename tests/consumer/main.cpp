// Builds against the installed package only: packs one file into a new package, saves it,
// reopens it and reads the file back.
#include <opc/StreamHelper.h>
#include <opc/model/ContentType.h>
#include <opc/model/Package.h>
#include <opc/qxservices/FileSystemManager.h>
#include <opc/qxservices/StreamContentSource.h>
#include <opc/qxservices/Version.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "consumer-check.pkg";
    const std::string text = "installed and linked\n";
    {
        auto package = opc::model::Package::create(path);
        opc::qxservices::FileSystemManager files(*package);
        std::istringstream in(text);
        opc::qxservices::StreamContentSource source(in, opc::model::ContentType(u"application/octet-stream"));
        files.addFile(source, u"/check.bin", static_cast<opc::Perms::Perms_tag>(0644),
                      boost::posix_time::not_a_date_time);
        package->save();
    }
    auto package = opc::model::Package::open(path, true);
    opc::qxservices::FileSystemManager files(*package);
    auto content = files.getFileContentSource(files.getEntry(u"/check.bin"), true);
    std::ostringstream read;
    opc::StreamHelper::copyStreamToStream(content->getInputStream(), read);
    const std::string back = read.str();
    std::remove(path.c_str());
    if (back != text) {
        std::fprintf(stderr, "consumer: read back \"%s\"\n", back.c_str());
        return EXIT_FAILURE;
    }
    std::printf("consumer linked against libqxopcqxservices %s: package round trip ok\n",
                _libqxopcqxservices_version);
    return EXIT_SUCCESS;
}
