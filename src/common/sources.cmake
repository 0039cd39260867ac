set(QXSERVICES_COMMON_SOURCES
  common/Exceptions.cpp
  common/PartDocument.cpp
  common/SchemaGrammar.cpp
  common/Version.cpp
)
set(QXSERVICES_COMMON_TESTS
  common/Exceptions_test.cpp
  common/SchemaGrammar_test.cpp
  common/Version_test.cpp
)

# What the shared libraries export, read from the built files.
if(QXSERVICES_BUILD_TESTS AND CMAKE_NM)
  add_test(NAME ExportedSymbols
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DQXSERVICES=$<TARGET_FILE:qxopcqxservices>
            -DCORE=$<TARGET_FILE:qxopccore> -DI18N=$<TARGET_FILE:qxi18n>
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)
endif()
