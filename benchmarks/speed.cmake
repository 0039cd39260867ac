# speed_rows: one side of each in-process row of the speed table that scripts/bench prints
# (benchmarks/speed/speed_table.py), the library's or its yardstick's, one per process.
add_executable(speed_rows ${CMAKE_CURRENT_SOURCE_DIR}/speed/speed_rows.cpp)
set_target_properties(speed_rows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_include_directories(speed_rows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/manager ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(speed_rows PRIVATE qxopcqxservices qxopcmodel qxopccore qxi18n XercesC::XercesC PkgConfig::CRYPTOPP)
# speed_measure: the time and peak memory of one command, started from a process that holds
# almost nothing, so that the peak is the command's own.
add_executable(speed_measure ${CMAKE_CURRENT_SOURCE_DIR}/speed/speed_measure.cpp)
set_target_properties(speed_measure PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
