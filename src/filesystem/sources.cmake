# Node, entry, tree and the manifest serializer.
set(QXSERVICES_FILESYSTEM_SOURCES
  filesystem/FileSystemNode.cpp
  filesystem/FileSystemEntry.cpp
  filesystem/FileSystemTree.cpp
  filesystem/FileSystemSerializer.cpp
)
set(QXSERVICES_FILESYSTEM_TESTS
  filesystem/FileSystemNode_test.cpp
  filesystem/FileSystemTree_test.cpp
  filesystem/FileSystemSerializer_test.cpp
)
