# Sources of the XML helpers, the standard core properties and the package helper.
set(OPCMODEL_XML_SOURCES
  src/XercesGuard.cpp
  src/XercesHelper.cpp
  src/XercesStreams.cpp
)
set(OPCMODEL_XML_TESTS
  src/XercesHelper_test.cpp
)
