# The fault table: whole runs of the real engine against loopback servers and mounted file
# systems, each meeting one fault of the network, the server or the disk.
kestrova_test(fault_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_table_test.cpp ${CMAKE_CURRENT_LIST_DIR}/raw_server.cpp
  LIBS kestrova_download kestrova_loopback LABELS reliability)
