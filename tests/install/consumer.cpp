// A program built against the installed toolkit: decodes the first certificate of a PEM file,
// prints its subject, and loads the installed validation plug-in (ORV_CONSUMER_PLUGIN, from
// the package) through the library manager.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "asnutility.h"
#include "asnx509.h"
#include "orvlibmanager.h"

int main(int argc, char** argv) {
    std::ifstream in(argc == 2 ? argv[1] : "", std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ORVASNUtility::PEMBlock> blocks;
    ORVASNx509Certificate cert;
    if (ORVASNUtility::decodePEM(ORVASNCBuffer(pem), blocks) != 0 || blocks.empty() ||
        cert.read(blocks[0].der.get()) != 0)
        return 1;
    std::cout << ORVASNUtility::getRFC2253String(cert.tbsCertificate.subject, false, 5).c_str()
              << "\n";
    const ORVLibHandle plugin = ORVLibraryManager::loadLibrary(ORV_CONSUMER_PLUGIN);
    const bool registered = ORVLibraryManager::findLibEntry("orv7peltrix") != nullptr;
    ORVLibraryManager::unloadLibrary(plugin);
    std::cout << (registered ? "plug-in registered\n" : "plug-in registered no entry\n");
    return registered ? 0 : 1;
}
