# Core properties against Apache POI: the standard properties that CorePropertiesManager
# saves read back the same in POI's OPCPackage, and those that POI writes load here. Uses the
# POI tool and the variables that tests/interop/CMakeLists.txt sets up.
add_executable(coreproperties_interop_tool ${CMAKE_CURRENT_LIST_DIR}/coreprops/coreproperties_interop_tool.cpp)
target_link_libraries(coreproperties_interop_tool PRIVATE qxopcqxservices qxopcmodel qxopccore)

if(QX_INTEROP_MISSING)
  add_test(NAME coreproperties_interop_poi COMMAND ${CMAKE_COMMAND} -E echo
           "skipped: the core-properties interoperability test needs Java and Apache POI; missing:${QX_INTEROP_MISSING}")
  set_tests_properties(coreproperties_interop_poi PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
else()
  add_dependencies(coreproperties_interop_tool opc_interop_java)
  add_test(NAME coreproperties_interop_poi
    COMMAND ${QX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/coreprops/run_coreprops_interop.py
            --tool $<TARGET_FILE:coreproperties_interop_tool> --java ${QX_JAVA}
            --classpath "${QX_JAVA_CLASSES}:${QX_POI_CLASSPATH_TEXT}"
            --work ${CMAKE_CURRENT_BINARY_DIR}/coreprops-work)
endif()
