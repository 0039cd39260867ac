// The library's side of the manager benchmark (benchmarks/manager.sh):
//
//   manager_bench_tool pack <folder> <package>        every entry of the folder into a new package
//   manager_bench_tool extract <package> <folder>     every entry, with attributes
//   manager_bench_tool make-listing <package> <count> a package of count links in folders of 100
//   manager_bench_tool list <package>                 opens the package and visits every entry
//
// Each prints "<seconds> <peak KiB> <entries>".

#include "BenchUsage.h"
#include "FolderWalk.h"

#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/qxservices/FileSystemManager.h>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

using opc::qxservices::FileSystemEntry;
using opc::qxservices::FileSystemManager;

// Maps what the walk meets onto manager calls, then saves once after the last entry. The count
// covers each entry walked, folders with content included, although those get no call of their
// own.
unsigned long long pack(const std::string& folder, const std::string& packagePath) {
    unsigned long long count = 0;
    const std::unique_ptr<opc::model::Package> package = opc::model::Package::create(packagePath);
    {
        FileSystemManager manager(*package);
        qxbench::walk(folder, [&](const std::string& path, qxbench::Kind kind) {
            ++count;
            switch (kind) {
                case qxbench::Kind::File:
                    manager.addFile(opc::fromUTF8(folder + path), opc::fromUTF8(path));
                    break;
                case qxbench::Kind::EmptyFolder:
                    manager.createFolder(opc::fromUTF8(path));
                    break;
                case qxbench::Kind::Link: {
                    char target[4096];
                    // readlink adds no terminating null, so the string is cut by the returned
                    // length; a failed read returns -1 and gives an empty target.
                    const ssize_t length = ::readlink((folder + path).c_str(), target, sizeof target);
                    manager.createLink(opc::fromUTF8(path), opc::fromUTF8(std::string(target, length > 0 ? length : 0)));
                    break;
                }
                // Nothing to add here: the entries below carry this folder in their own paths,
                // which an empty folder lacks.
                case qxbench::Kind::Folder:
                    break;
            }
        });
        package->save();
    }
    return count;
}

// Counts depth first and leaves out the folder it is given, so a root holding one folder with two
// files gives 1 + 2 = 3.
unsigned long long visit(FileSystemManager& manager, const FileSystemEntry& folder) {
    unsigned long long count = 0;
    for (const FileSystemEntry& entry : manager.getChildren(folder)) {
        ++count;
        if (entry.isFolder()) count += visit(manager, entry);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 3 && std::string(argv[1]) == "list")) {
        std::cerr << "usage: manager_bench_tool pack|extract|make-listing|list <arguments>\n";
        return 2;
    }
    try {
        const std::string command = argv[1];
        // Starts before the package is opened or created. The package and manager are local to
        // each branch, so the reported time includes destroying them too.
        qxbench::Stopwatch watch;
        unsigned long long count = 0;
        if (command == "pack") {
            count = pack(argv[2], argv[3]);
        } else if (command == "extract") {
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(argv[2], true);
            FileSystemManager manager(*package);
            manager.extractAll(opc::fromUTF8(argv[3]), opc::qxservices::RestoreMode::ContentAndAttributes);
            // The count comes from a walk over the package's tree after the extraction, and that
            // walk is part of the measured time.
            count = visit(manager, manager.getRoot());
        } else if (command == "make-listing") {
            const unsigned long long entries = std::stoull(argv[3]);
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::create(argv[2]);
            {
                FileSystemManager manager(*package);
                // count is both the loop index and the figure reported. At 250 it gives the link
                // /d2/l50 with the target target250, so a new folder starts at every hundredth
                // link.
                for (; count < entries; ++count)
                    manager.createLink(opc::fromUTF8("/d" + std::to_string(count / 100) + "/l" + std::to_string(count % 100)),
                                       opc::fromUTF8("target" + std::to_string(count)));
                package->save();
            }
        } else if (command == "list") {
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(argv[2], true);
            FileSystemManager manager(*package);
            count = visit(manager, manager.getRoot());
        } else {
            std::cerr << "unknown command " << command << "\n";
            return 2;
        }
        // Reached only when the command succeeded, so a failed run puts no figures on standard
        // output and shows in the exit status.
        qxbench::report(watch, count);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "manager_bench_tool: " << error.what() << "\n";
        return 1;
    }
}
