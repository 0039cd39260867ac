# Sources of names and content types, the XML helpers, the standard core properties and the
# package helper.
set(OPCMODEL_XML_SOURCES
  src/URI.cpp
  src/PartName.cpp
  src/ContentType.cpp
  src/XercesGuard.cpp
  src/DomWriter.cpp
  src/XercesHelper.cpp
  src/XercesStreams.cpp
  src/CoreProperties.cpp
  src/PackageHelper.cpp
)
set(OPCMODEL_XML_TESTS
  src/URI_test.cpp
  src/PartName_test.cpp
  src/ContentType_test.cpp
  src/XercesHelper_test.cpp
  src/DomWriter_test.cpp
  src/PackageHelper_test.cpp
)
