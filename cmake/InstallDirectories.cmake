# Run by the install rules (cmake/Packaging.cmake): the directories the
# install makes get mode 0755, whatever the umask. The first rule notes
# which directories are missing; the last sets the mode of those it made.

# Notes, for each directory (relative to the install prefix), every
# directory on its path that does not exist yet, up to the first that does.
function(kit_note_missing_directories directories)
  set(missing)
  foreach(directory IN LISTS directories)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${directory}")
    while(NOT IS_DIRECTORY "${path}")
      list(APPEND missing "${path}")
      get_filename_component(parent "${path}" DIRECTORY)
      if(parent STREQUAL path)
        break()
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(KIT_MADE_DIRECTORIES "${missing}" PARENT_SCOPE)
endfunction()

# Gives mode 0755 to the directories noted that the install has made; those
# of a component not installed stay missing.
function(kit_set_made_directories_mode)
  foreach(path IN LISTS KIT_MADE_DIRECTORIES)
    if(IS_DIRECTORY "${path}")
      file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
