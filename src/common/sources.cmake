set(QXSERVICES_COMMON_SOURCES
  common/Exceptions.cpp
  common/Version.cpp
)
set(QXSERVICES_COMMON_TESTS
  common/Version_test.cpp
)
