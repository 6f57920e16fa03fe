add_library(kestrova_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/results_archive.cpp)
target_include_directories(kestrova_archive PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrova_archive PUBLIC kestrova_common PRIVATE PkgConfig::LIBARCHIVE)
