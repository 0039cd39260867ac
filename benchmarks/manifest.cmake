# manifest_bench: loading and saving a file-system manifest against Xerces parsing and
# validating the same document alone, and the growth from 1,000 to 100,000 entries.
add_executable(manifest_bench ${CMAKE_CURRENT_SOURCE_DIR}/manifest/ManifestBench.cpp)
target_link_libraries(manifest_bench PRIVATE qxopcqxservices qxopcmodel qxopccore qxi18n XercesC::XercesC)
target_include_directories(manifest_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
