# The package that the example program writes: Apache POI reads it the same as the package
# model does (the OpcInterop and opc_interop_tool dumps of tests/interop/CMakeLists.txt are
# equal), and xmllint validates its file-system manifest against the schema the library
# compiles in.
# The example target is defined after this folder; its file is resolved at generation.
if(QXSERVICES_BUILD_EXAMPLES AND EXISTS ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt)
  add_executable(qxservices_print_manifest_schema ${CMAKE_CURRENT_LIST_DIR}/manager/print_manifest_schema.cpp)
  target_link_libraries(qxservices_print_manifest_schema PRIVATE qxopcqxservices)
  find_program(QX_XMLLINT xmllint)
  find_program(QX_UNZIP unzip)
  if(QX_INTEROP_MISSING OR NOT QX_XMLLINT OR NOT QX_UNZIP)
    add_test(NAME manager_interop_example_package COMMAND ${CMAKE_COMMAND} -E echo
             "skipped: needs Java, Apache POI, xmllint and unzip; missing:${QX_INTEROP_MISSING}")
    set_tests_properties(manager_interop_example_package PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
  else()
    add_dependencies(qxservices_print_manifest_schema opc_interop_java qxservices_example opc_interop_tool)
    add_test(NAME manager_interop_example_package
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/manager/check_example.sh
              $<TARGET_FILE:qxservices_example> $<TARGET_FILE:qxservices_print_manifest_schema>
              $<TARGET_FILE:opc_interop_tool> ${QX_JAVA} "${QX_JAVA_CLASSES}:${QX_POI_CLASSPATH_TEXT}"
              ${CMAKE_CURRENT_BINARY_DIR}/manager-example)
  endif()
endif()
