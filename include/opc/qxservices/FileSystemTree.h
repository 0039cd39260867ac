#pragma once

#include <opc/qxservices/Export.h>
#include <opc/qxservices/FileSystemNode.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace opc {
namespace qxservices {

/// The in-memory file tree of one package: every node by path, the parent and child
/// relations, and the manifest's header values (creating platform and encoding, format
/// version). It always holds the root "/"; nodes are never removed.
///
/// Paths must begin with "/". Adding a node creates its missing ancestors as folders with
/// unknown permissions and time. Used by one thread at a time.
class QXSERVICES_EXPORT FileSystemTree {
public:
    /// Holds the root alone; the header is this build's platform, the user's default
    /// encoding and getCurrentVersion(). Passes on what the locale query throws.
    FileSystemTree();
    ~FileSystemTree();
    /// A copy holds the same nodes, with the same children in the same order.
    FileSystemTree(const FileSystemTree& other);
    FileSystemTree& operator=(const FileSystemTree& other);
    FileSystemTree(FileSystemTree&&) noexcept;
    FileSystemTree& operator=(FileSystemTree&&) noexcept;

    /// The identifier of the platform this library is built for, e.g. "tux64".
    static std::u16string getCurrentPlatform();
    /// The name of the user's default encoding.
    static std::u16string getCurrentEncoding();
    /// "2.0", the current manifest format.
    static std::u16string getCurrentVersion();
    /// The name of the terminal's encoding; throws boost::bad_get when the locale reports
    /// no text for it.
    static std::u16string getCurrentTerminalEncoding();
    /// A folder "/" with unknown permissions and time.
    static FileSystemNode makeRootNode();

    std::u16string getCreatedByPlatform() const { return createdByPlatform_; }
    std::u16string getCreatedByEncoding() const { return createdByEncoding_; }
    std::u16string getVersion() const { return version_; }
    void setCreatedByPlatform(const std::u16string& platform);
    void setCreatedByEncoding(const std::u16string& encoding);
    void setVersion(const std::u16string& version);
    void setVersionToCurrent();

    bool exists(const std::u16string& path) const;
    /// A copy of the node; throws opc::Exception when the path is not in the tree.
    FileSystemNode getNode(const std::u16string& path) const;
    /// False for the root and for paths not in the tree.
    bool hasParent(const std::u16string& path) const;
    /// The node of the parent; throws opc::Exception when the path has no parent.
    FileSystemNode getParent(const std::u16string& path) const;
    /// True once a node has been added directly under the path.
    bool hasChildren(const std::u16string& path) const;
    /// The child nodes in the order they were added; empty when there are none.
    std::vector<FileSystemNode> getChildren(const std::u16string& path) const;
    /// Every node with nothing under it, in UTF-16 code-unit order of the paths; empty when
    /// the tree holds only the root (which is never a leaf).
    std::vector<FileSystemNode> getLeafNodes() const;

    /// Adds the node and its missing ancestors. Throws opc::Exception "A node already exists
    /// with the name:<path>" when the path is in the tree, "A node name must begin with a
    /// slash:<path>" for a path that does not begin with "/", "A node name is too long:<path>"
    /// beyond 4096 UTF-16 code units and "A node name has too many components:<path>" beyond
    /// 1024 components; the tree is then unchanged.
    void addNode(const FileSystemNode& node);
    /// addNode without the duplicate check: the node's path must not be in the tree.
    void addNodeInternal(const FileSystemNode& node);
    /// Overwrites the node of the same path, keeping its place among its siblings. Throws
    /// opc::Exception "A node does not exists with the name:<path>" when it is not in the tree.
    void replaceNode(const FileSystemNode& node);

private:
    friend class FileSystemSerializer;
    friend class FileSystemManager;

    /// The node at path, or null when the path is not in the tree; valid until the tree
    /// changes. A lookup without a copy, for checks made on every path added.
    const FileSystemNode* findNode(std::u16string_view path) const;
    using LeafVisitor = std::function<void(const std::u16string& path, const FileSystemNode& node)>;
    /// Calls visit for every leaf, in getLeafNodes order, with the node and its path as they
    /// are stored: the manifest writer walks a large tree without copying it.
    void visitLeafNodes(const LeafVisitor& visit) const;

    // One record per node, ordered by path; the path is the node's own, so it is held once.
    // A record is found by path, and knows its parent and its children in the order they
    // were added (an empty list is "no children"). Records never move, so the links stay.
    struct Record {
        explicit Record(FileSystemNode n) : node(std::move(n)) {}
        const std::u16string& path() const { return node.pathNameRef(); }
        mutable FileSystemNode node;  // replaced only by a node of the same path
        mutable const Record* parent = nullptr;
        mutable std::vector<const Record*> children;
    };
    struct ByPath {
        using is_transparent = void;
        bool operator()(const Record& a, const Record& b) const { return a.path() < b.path(); }
        bool operator()(const Record& a, std::u16string_view b) const { return std::u16string_view(a.path()) < b; }
        bool operator()(std::u16string_view a, const Record& b) const { return a < std::u16string_view(b.path()); }
    };
    using Records = std::set<Record, ByPath>;

    /// addNode of a node the tree may keep as it is.
    void insertNode(FileSystemNode&& node);
    const Record* find(std::u16string_view path) const;
    // find, trying the last record inserted and its ancestors first.
    const Record* findNear(std::u16string_view path) const;
    // Inserts a record under parent, its place in the order given by hint when that is right.
    const Record& insert(FileSystemNode node, const Record* parent, Records::const_iterator hint);

    std::u16string createdByPlatform_;
    std::u16string createdByEncoding_;
    std::u16string version_;
    Records records_;
    // The last record inserted: manifests list paths in order, so the next insertion mostly
    // goes right after it, under it or under one of its ancestors.
    Records::const_iterator lastInserted_;
};

}  // namespace qxservices
}  // namespace opc
