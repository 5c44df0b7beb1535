# The device driver scsidrv.so: its front and state machine, capability
# table, command set and sequences, scan set-up and data transfer. The same
# code as a static library lets the tests call the exports in-process.
set(SCSIDRV_CORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/capability_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data_transfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device_sequences.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/driver_front.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_setup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scsi_commands.cpp)
add_library(scsidrv_core STATIC ${SCSIDRV_CORE_SOURCES})
target_include_directories(scsidrv_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(scsidrv_core PUBLIC SCSIDRV_DECLARE_EXPORTS)
target_link_libraries(scsidrv_core PUBLIC scsidrv_transport qfsettings qfwin32)

qf_module(scsidrv DEST install
  SOURCES ${SCSIDRV_CORE_SOURCES}
  LIBS scsidrv_transport qfsettings qfwin32)
target_include_directories(scsidrv PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(scsidrv PRIVATE SCSIDRV_DECLARE_EXPORTS)
