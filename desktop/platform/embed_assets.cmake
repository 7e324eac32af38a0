# marrowind_embed_assets(<target> <folder> <c_name>)
#
# Compiles every file under <folder> (folders included) into a GResource
# bundle under the prefix "/app", as the object library <target> (link it);
# its header <c_name>.h declares `GResource* <c_name>_get_resource()`. A file added or removed
# under <folder> re-runs the configure step (CONFIGURE_DEPENDS), a changed
# file rebuilds the bundle.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(marrowind_embed_assets target folder c_name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
  list(SORT files)
  set(entries "")
  set(inputs "")
  foreach(file ${files})
    set(name ${file})
    string(REPLACE "&" "&amp;" name "${name}")
    string(REPLACE "<" "&lt;" name "${name}")
    string(REPLACE ">" "&gt;" name "${name}")
    string(APPEND entries "    <file>${name}</file>\n")
    list(APPEND inputs ${folder}/${file})
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(CONFIGURE OUTPUT ${out}/assets.gresource.xml @ONLY CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/app\">
${entries}  </gresource>
</gresources>
")
  add_custom_command(
    OUTPUT ${out}/${c_name}.cpp ${out}/${c_name}.h
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${folder} --generate-source
            --c-name=${c_name} --target=${out}/${c_name}.cpp ${out}/assets.gresource.xml
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${folder} --generate-header
            --c-name=${c_name} --target=${out}/${c_name}.h ${out}/assets.gresource.xml
    DEPENDS ${out}/assets.gresource.xml ${inputs}
    COMMENT "Building in the files of ${folder}"
    VERBATIM)
  add_library(${target} OBJECT ${out}/${c_name}.cpp)
  set_source_files_properties(${out}/${c_name}.cpp PROPERTIES COMPILE_OPTIONS "-w")
  target_include_directories(${target} INTERFACE ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::MARROWIND_GIO)
endfunction()
