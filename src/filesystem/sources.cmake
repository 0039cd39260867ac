# Node, entry, tree and the manifest serializer.
set(QXSERVICES_FILESYSTEM_SOURCES
)
set(QXSERVICES_FILESYSTEM_TESTS
)
