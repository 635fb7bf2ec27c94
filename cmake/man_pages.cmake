# Man pages are installed compressed (gzip -9n, no name or time inside), as Debian wants them
# and man reads them anywhere; made again whenever a page changes.
add_custom_target(man_pages ALL)
function(ulb_install_man_pages section component)
  foreach(page IN LISTS ARGN)
    get_filename_component(name ${page} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9nc ${page} > ${compressed}
      DEPENDS ${page} VERBATIM)
    add_custom_target(man_page_${name} DEPENDS ${compressed})
    add_dependencies(man_pages man_page_${name})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${component})
  endforeach()
endfunction()
