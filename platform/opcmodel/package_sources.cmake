# Sources of the ZIP/OPC container: packages, parts, relationships, names, content types.
set(OPCMODEL_PACKAGE_SOURCES
  src/Exceptions.cpp
)
set(OPCMODEL_PACKAGE_TESTS
)
