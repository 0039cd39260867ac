# Node, entry, tree, the manifest serializer and the manifest text checks.
set(QXSERVICES_FILESYSTEM_SOURCES
  filesystem/FileSystemNode.cpp
  filesystem/FileSystemEntry.cpp
  filesystem/FileSystemTree.cpp
  filesystem/FileSystemSerializer.cpp
  filesystem/ManifestText.cpp
)
set(QXSERVICES_FILESYSTEM_TESTS
  filesystem/FileSystemNode_test.cpp
  filesystem/FileSystemTree_test.cpp
  filesystem/FileSystemSerializer_test.cpp
  filesystem/ManifestText_test.cpp
)
