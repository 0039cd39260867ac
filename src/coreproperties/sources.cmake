# Core properties: value, manager and the two part serializers.
set(QXSERVICES_COREPROPERTIES_SOURCES
  coreproperties/CoreProperties.cpp
  coreproperties/CorePropertiesExtensionSerializer.cpp
  coreproperties/CorePropertiesManager.cpp
  coreproperties/CorePropertiesSerializer.cpp
)
set(QXSERVICES_COREPROPERTIES_TESTS
  coreproperties/CoreProperties_test.cpp
  coreproperties/CorePropertiesExtensionSerializer_test.cpp
  coreproperties/CorePropertiesManager_test.cpp
  coreproperties/CorePropertiesSerializer_test.cpp
)
