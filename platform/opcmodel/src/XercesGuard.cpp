/*
 * Counts the live XercesGuard objects of the process, so that the first starts the XML library and
 * the last shuts it down.
 */
#include <opc/model/XercesHelper.h>

#include <opc/Exception.h>
#include <opc/Text.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstddef>
#include <mutex>

namespace opc {
namespace model {

namespace {

std::mutex guardMutex;
std::size_t guardCount = 0;

}  // namespace

XercesGuard::XercesGuard() {
    // Held during Initialize too, so no other thread passes before the library is ready.
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardCount == 0) {
        try {
            xercesc::XMLPlatformUtils::Initialize();
        } catch (const xercesc::XMLException& e) {
            throw opc::Exception("The XML library could not be initialised: " +
                                 opc::toUDEString(e.getMessage() ? e.getMessage() : u""));
        }
    }
    // Reached only on success; after a throw the count stays 0 and the next guard tries again.
    ++guardCount;
}

XercesGuard::~XercesGuard() {
    std::lock_guard<std::mutex> lock(guardMutex);
    if (--guardCount == 0) xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace model
}  // namespace opc
