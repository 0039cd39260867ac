# Core properties: value, manager and the two part serializers.
set(QXSERVICES_COREPROPERTIES_SOURCES
)
set(QXSERVICES_COREPROPERTIES_TESTS
)
