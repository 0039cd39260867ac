# FileSystemManager: construction, queries, adding, content access, extraction, persistence.
set(QXSERVICES_MANAGER_SOURCES
  filesystem/FileSystemManager.cpp
  filesystem/FileSystemManagerAdd.cpp
  filesystem/FileSystemManagerDestination.cpp
  filesystem/FileSystemManagerExtract.cpp
  filesystem/FileSystemManagerPersist.cpp
  filesystem/FileSystemManagerText.cpp
)
set(QXSERVICES_MANAGER_TESTS
  filesystem/FileSystemManager_test.cpp
  filesystem/FileSystemManagerExtract_test.cpp
  filesystem/FileSystemManagerPersist_test.cpp
  filesystem/FileSystemManagerReadAhead_test.cpp
)
