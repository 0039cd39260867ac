# qx_add_library(NAME <target> EXPORT_NAME <name> OUTPUT_NAME <file> DEFINE <building macro>
#                SOURCES ... PUBLIC_INCLUDE <dir> PUBLIC_LIBS ... PRIVATE_LIBS ...)
# Builds the sources once as an object library <target>_obj (which the unit tests link, so
# they reach internals) and a versioned shared library <target> over the same objects.
function(qx_add_library)
  cmake_parse_arguments(A "" "NAME;EXPORT_NAME;OUTPUT_NAME;DEFINE;PUBLIC_INCLUDE" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${A_NAME}_obj OBJECT ${A_SOURCES})
  target_compile_definitions(${A_NAME}_obj PRIVATE ${A_DEFINE})
  target_include_directories(${A_NAME}_obj PUBLIC
    $<BUILD_INTERFACE:${A_PUBLIC_INCLUDE}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${A_NAME}_obj PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})

  add_library(${A_NAME} SHARED $<TARGET_OBJECTS:${A_NAME}_obj>)
  add_library(qxservices::${A_EXPORT_NAME} ALIAS ${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME}
    EXPORT_NAME ${A_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${A_PUBLIC_INCLUDE}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  install(TARGETS ${A_NAME} EXPORT qxservicesTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# qx_add_test(<name> SOURCES ... LIBS ...): a GoogleTest executable registered with CTest.
function(qx_add_test NAME)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${A_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${A_LIBS} qx_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QX_SOURCE_DIR=${PROJECT_SOURCE_DIR};QX_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
