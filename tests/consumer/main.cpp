// Builds against the installed package only.
#include <opc/qxservices/Version.h>

#include <cstdio>
#include <cstring>

int main() {
    if (std::strlen(_libqxopcqxservices_version) == 0) return 1;
    std::printf("consumer linked against libqxopcqxservices %s\n", _libqxopcqxservices_version);
    return 0;
}
