# Helpers shared by every folder's CMakeLists.txt.

# Targets that belong in the program folder: RPATH $ORIGIN only, so the folder can move.
define_property(GLOBAL PROPERTY MT_PROGRAM_TARGETS BRIEF_DOCS "program-folder targets" FULL_DOCS "x")
function(mt_program_target target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY MT_PROGRAM_TARGETS ${target})
endfunction()

# mt_add_plugin(Name SOURCES... [LIBS ...]): a loadable module Name.so that links Common.
function(mt_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE Common CommonGui Plexor Qt6::Widgets ${P_LIBS})
  mt_program_target(${name})
endfunction()
