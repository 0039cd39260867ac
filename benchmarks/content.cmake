# content_bench: the AES and re-encoding transforms against their yardsticks (raw Crypto++,
# one iconv call), with peak memory. A plain program; run it with --help for its flags.
add_executable(content_bench ${CMAKE_CURRENT_SOURCE_DIR}/content/ContentBench.cpp)
target_link_libraries(content_bench PRIVATE qxopcqxservices qxopcmodel qxopccore qxi18n XercesC::XercesC PkgConfig::CRYPTOPP)
target_include_directories(content_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
