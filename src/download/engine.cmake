# The download engine: HTTP session, naming, and the run.
add_library(kestrova_download STATIC
  ${CMAKE_CURRENT_LIST_DIR}/download_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failure_cause.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_journey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multi_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/naming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reserved_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_pool.cpp
)
target_include_directories(kestrova_download PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrova_download
  PUBLIC kestrova_common kestrova_input kestrova_archive kestrova_imaging
  PRIVATE PkgConfig::CURL)
