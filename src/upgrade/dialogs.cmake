# The two upgrade dialogs (Qt).  Built only with the desktop program.
set(CMAKE_AUTOMOC ON)
file(GLOB dialog_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*_dialog*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_dialog*.h)
if(dialog_sources)
  add_library(zentrel_upgrade_dialogs STATIC ${dialog_sources})
  target_link_libraries(zentrel_upgrade_dialogs PUBLIC zentrel_core Qt6::Widgets)
endif()
