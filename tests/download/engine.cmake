add_library(kestrova_loopback STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_server.cpp)
target_link_libraries(kestrova_loopback PUBLIC kestrova_test_support)

kestrova_test(http_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_session_test.cpp
  LIBS kestrova_download kestrova_loopback LABELS download)
kestrova_test(naming_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/naming_test.cpp
  LIBS kestrova_download LABELS download)
kestrova_test(download_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_engine_test.cpp
  LIBS kestrova_download kestrova_loopback LABELS download)
# The runs that another thread cancels or interferes with, again on their own for the
# ThreadSanitizer pass (they convert no image, so libvips' own threads stay out of it).
add_test(NAME download_engine_threads_test COMMAND download_engine_test
  --gtest_filter=EngineTest.Cancel*:EngineTest.AFailedDeletion*:EngineTest.NextRun*)
set_tests_properties(download_engine_threads_test PROPERTIES TIMEOUT 300 LABELS threads)
kestrova_test(url_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_text_test.cpp
  LIBS kestrova_download LABELS download)
kestrova_test(proxy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_test.cpp
  LIBS kestrova_download kestrova_loopback LABELS download)
kestrova_test(multi_fetch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/multi_fetch_test.cpp
  LIBS kestrova_download kestrova_loopback LABELS download threads)
kestrova_test(work_pool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/work_pool_test.cpp
  LIBS kestrova_download LABELS download threads)
kestrova_test(reserved_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reserved_names_test.cpp
  LIBS kestrova_download LABELS download)
