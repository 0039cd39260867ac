# Sources of the XML helpers, the standard core properties and the package helper.
set(OPCMODEL_XML_SOURCES
)
set(OPCMODEL_XML_TESTS
)
