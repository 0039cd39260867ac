# Content sources, content types by extension and transforms.
set(QXSERVICES_CONTENT_SOURCES
)
set(QXSERVICES_CONTENT_TESTS
)
