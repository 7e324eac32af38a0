# Lays out the server installer in SERVER: install.sh, and in app/ the engine the build
# linked (ENGINE, without its debugging information when STRIP names the strip program),
# the wrapper from SOURCE, the web UI from WEBUI, and in app/lib every shared library the
# engine loads (its libraries' own included) except the C and C++ runtime, which every
# Linux system has. Run as cmake -P with ENGINE, SOURCE, WEBUI, SERVER and STRIP set.
set(app ${SERVER}/app)

file(MAKE_DIRECTORY ${app})
file(COPY_FILE ${ENGINE} ${app}/quorvane-engine)
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-debug ${app}/quorvane-engine COMMAND_ERROR_IS_FATAL ANY)
endif()

file(COPY ${SOURCE}/install.sh DESTINATION ${SERVER}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${SOURCE}/app/marrowind-bot DESTINATION ${app}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(REMOVE_RECURSE ${app}/webui)
file(COPY ${WEBUI}/ DESTINATION ${app}/webui)

# glibc's libraries and the loader, and GCC's C++ runtime.
set(runtime
  "^ld-linux" "^linux-vdso" "^libc\\.so" "^libm\\.so" "^libmvec\\.so" "^libpthread\\.so"
  "^libdl\\.so" "^librt\\.so" "^libresolv\\.so" "^libutil\\.so" "^libanl\\.so" "^libnsl\\.so"
  "^libBrokenLocale\\.so" "^libstdc\\+\\+\\.so" "^libgcc_s\\.so")
file(REMOVE_RECURSE ${app}/lib)
file(MAKE_DIRECTORY ${app}/lib)
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${app}/quorvane-engine
  RESOLVED_DEPENDENCIES_VAR libraries
  UNRESOLVED_DEPENDENCIES_VAR missing
  PRE_EXCLUDE_REGEXES ${runtime})
if(missing)
  message(FATAL_ERROR "the engine needs libraries this machine doesn't have: ${missing}")
endif()

foreach(library ${libraries})
  get_filename_component(name ${library} NAME)
  get_filename_component(real ${library} REALPATH)
  # Under the name the engine asks for (the soname), with the real file's bytes.
  file(COPY_FILE ${real} ${app}/lib/${name})
  file(CHMOD ${app}/lib/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
