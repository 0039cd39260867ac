# FileSystemManager against Info-ZIP and libzip alone: run benchmarks/manager.sh <build dir>.
foreach(tool manager_bench_tool manager_libzip_yardstick)
  add_executable(${tool} ${CMAKE_CURRENT_SOURCE_DIR}/manager/${tool}.cpp)
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
target_link_libraries(manager_bench_tool PRIVATE qxopcqxservices)
target_link_libraries(manager_libzip_yardstick PRIVATE PkgConfig::LIBZIP)
