/*
 * Gives callers a handle to one part of a package. Copies of a handle share one record, so they
 * all work on the same part. Each operation first runs the record's existence check, then reads
 * from the record or passes the call on to the record's package.
 */
#include <opc/model/Part.h>

#include "PackageImpl.h"

namespace opc {
namespace model {

Part::Part(std::shared_ptr<detail::PartRecord> record) : record_(std::move(record)) {}
Part::~Part() = default;
Part::Part(const Part&) = default;
Part& Part::operator=(const Part&) = default;

PartName Part::getName() const {
    record_->checkExists();
    return record_->name;
}

ContentType Part::getContentType() const {
    record_->checkExists();
    return *record_->contentType;
}

opc::InputStream& Part::getInputStream() const {
    record_->checkExists();
    return record_->input;
}

opc::OutputStream& Part::getOutputStream() const {
    record_->checkExists();
    // This check comes before the rewrite starts, so that a refusal by exception leaves the old
    // content as it was.
    record_->package.checkWritable();
    // Every call replaces: a caller that writes the part again never extends what an earlier
    // writer (or a failed save) left in it.
    record_->beginRewrite();
    return record_->output;
}

std::vector<Relationship> Part::getRelationships() const {
    record_->checkExists();
    // The key is the name with its ASCII letters in lower case: /Word/A.xml is looked up as
    // /word/a.xml.
    return record_->package.getRelationships(record_->name.getEquivalenceKey());
}

Relationship Part::createInternalRelationship(const std::u16string& type, const URI& target,
                                              const std::u16string& id) {
    record_->checkExists();
    // The package gets both forms of the name: the folded key and the text with its case kept.
    return record_->package.createRelationship(record_->name.getEquivalenceKey(), record_->name.toString(), type,
                                               target, id, TargetMode::Internal);
}

Relationship Part::createExternalRelationship(const std::u16string& type, const URI& target,
                                              const std::u16string& id) {
    record_->checkExists();
    return record_->package.createRelationship(record_->name.getEquivalenceKey(), record_->name.toString(), type,
                                               target, id, TargetMode::External);
}

void Part::deleteRelationship(const std::u16string& id) {
    record_->checkExists();
    record_->package.deleteRelationship(record_->name.getEquivalenceKey(), record_->name.toString(), id);
}

}  // namespace model
}  // namespace opc
