# The package that the example program writes: Apache POI opens it and reads every part, and
# xmllint validates its file-system manifest against the schema the library compiles in.
if(TARGET qxservices_example)
  add_executable(qxservices_print_manifest_schema ${CMAKE_CURRENT_LIST_DIR}/manager/print_manifest_schema.cpp)
  target_link_libraries(qxservices_print_manifest_schema PRIVATE qxopcqxservices)
  add_test(NAME manager_interop_example_package
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/manager/check_example.sh
            $<TARGET_FILE:qxservices_example> $<TARGET_FILE:qxservices_print_manifest_schema>
            ${CMAKE_CURRENT_BINARY_DIR}/manager-example)
endif()
