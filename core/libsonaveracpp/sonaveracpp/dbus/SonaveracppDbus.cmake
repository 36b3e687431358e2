# D-Bus layer of the tools library: bindings generated from the introspection documents and the
# system-bus policy files. Included from core/libsonaveracpp/CMakeLists.txt once the library
# target exists.
#
# Every dbus/<binding>/<Stem>.xml becomes <Stem>.c and <Stem>.h in the build folder, included as
# <sonaveracpp/dbus/<binding>/<Stem>.h>. The type and function names come from the document's
# org.gtk.GDBus.C.Name annotation; gdbus-codegen leaves org.gtk.GDBus annotations out of the
# generated introspection data, so the bus never sees them.

find_program(GDBUS_CODEGEN_EXECUTABLE gdbus-codegen REQUIRED)

set(_sonaveracpp_dbus_source_dir ${CMAKE_CURRENT_LIST_DIR})
set(_sonaveracpp_dbus_generated_root ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(_sonaveracpp_dbus_generated_dir ${_sonaveracpp_dbus_generated_root}/sonaveracpp/dbus)

file(GLOB _sonaveracpp_dbus_documents CONFIGURE_DEPENDS ${_sonaveracpp_dbus_source_dir}/*/*.xml)
set(_sonaveracpp_dbus_sources "")
foreach(_document ${_sonaveracpp_dbus_documents})
  file(RELATIVE_PATH _relative ${_sonaveracpp_dbus_source_dir} ${_document})
  get_filename_component(_binding_dir ${_relative} DIRECTORY)
  get_filename_component(_stem ${_relative} NAME_WE)
  set(_out_dir ${_sonaveracpp_dbus_generated_dir}/${_binding_dir})
  add_custom_command(
    OUTPUT ${_out_dir}/${_stem}.c ${_out_dir}/${_stem}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out_dir}
    COMMAND ${GDBUS_CODEGEN_EXECUTABLE} --pragma-once --output-directory ${_out_dir} --generate-c-code ${_stem}
            ${_document}
    DEPENDS ${_document}
    COMMENT "Generating D-Bus binding ${_binding_dir}/${_stem}"
    VERBATIM)
  list(APPEND _sonaveracpp_dbus_sources ${_out_dir}/${_stem}.c ${_out_dir}/${_stem}.h)
endforeach()

# GLib messages of the generated code go to the tools library's log domain.
set_source_files_properties(${_sonaveracpp_dbus_sources} PROPERTIES COMPILE_DEFINITIONS
                                                                    "G_LOG_DOMAIN=\"Sonaveracpp\"")
target_sources(sonaveracpp-1.0 PRIVATE ${_sonaveracpp_dbus_sources})
target_include_directories(sonaveracpp-1.0 PUBLIC $<BUILD_INTERFACE:${_sonaveracpp_dbus_generated_root}>)
# Users of the library include the generated headers: have them before anything compiles.
add_custom_target(sonaveracpp-dbus-bindings DEPENDS ${_sonaveracpp_dbus_sources})
add_dependencies(sonaveracpp-1.0 sonaveracpp-dbus-bindings)

# Debian's system bus reads vendor policy from /usr/share/dbus-1/system.d (and local policy from
# /etc/dbus-1/system.d); it reads nothing under /usr/local, so the folder does not follow the
# install prefix. Packagers may point it elsewhere.
set(SONAVERA_DBUS_SYSTEM_POLICY_DIR /usr/share/dbus-1/system.d
    CACHE PATH "Folder the system bus reads policy files from")
file(GLOB _sonaveracpp_dbus_policies CONFIGURE_DEPENDS ${_sonaveracpp_dbus_source_dir}/*/*.conf)
install(FILES ${_sonaveracpp_dbus_policies} DESTINATION ${SONAVERA_DBUS_SYSTEM_POLICY_DIR})

# The whole-program D-Bus tests (tests/dbus-*.sh) run this stand-in of the three services.
if(SONAVERA_TESTS)
  add_executable(sonaveracpp-dbus-test-service ${CMAKE_CURRENT_SOURCE_DIR}/tests/DbusTestService.cpp)
  target_link_libraries(sonaveracpp-dbus-test-service PRIVATE sonaveracpp-1.0)
endif()
