# FileSystemManager: construction, queries, adding, content access, extraction, persistence.
set(QXSERVICES_MANAGER_SOURCES
)
set(QXSERVICES_MANAGER_TESTS
)
