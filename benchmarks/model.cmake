# model_bench: the package model writing, reading and listing packages against libzip alone
# doing the same ZIP work, and the peak memory of adding one big part. A plain program; run it
# with --help for its flags (--big-part-mib 64 for a quick run).
add_executable(model_bench ${CMAKE_CURRENT_SOURCE_DIR}/model/ModelBench.cpp)
target_link_libraries(model_bench PRIVATE qxopcmodel qxopccore PkgConfig::LIBZIP)
