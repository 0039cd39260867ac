// Prints the XML Schema of the current file-system manifest, for validators outside the library.
#include <opc/qxservices/FileSystemSerializer.h>

#include <iostream>

int main() {
    std::cout << opc::qxservices::FileSystemSerializer::SCHEMA << "\n";
    return 0;
}
