#pragma once

#include <opc/model/Exceptions.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/Exceptions.h>

#include <string>

namespace opc {
namespace qxservices {
namespace detail {

/// Passes the text of root's child element name, when there is one, to set (a validating
/// setter of CoreProperties); a value the setter refuses makes the part's content invalid.
template <class Setter>
void readPropertyElement(const xercesc::DOMElement& root, const XMLCh* name, Setter set) {
    std::u16string text;
    using opc::model::XercesHelper;
    if (!XercesHelper::getElementText(XercesHelper::getElement(root, name), text)) return;
    try {
        set(text);
    } catch (const InvalidCorePropertyValue& error) {
        throw opc::model::InvalidPartContent(error.what());
    }
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
