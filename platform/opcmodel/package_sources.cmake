# Sources of the ZIP/OPC container: packages, parts, relationships, names, content types.
set(OPCMODEL_PACKAGE_SOURCES
  src/DataManager.cpp
  src/Exceptions.cpp
  src/Package.cpp
  src/PackageImpl.cpp
  src/PackageXml.cpp
  src/Part.cpp
  src/PartInfo.cpp
  src/Relationship.cpp
  src/Spool.cpp
  src/ZipArchive.cpp
)
set(OPCMODEL_PACKAGE_TESTS
  src/Package_test.cpp
  src/PackageBadInput_test.cpp
  src/ZipArchive_test.cpp
)
