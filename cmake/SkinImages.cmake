# Skin images: SVG sources kept in the repository, converted to PNG by rsvg-convert at build
# time, so every picture the skins name stays sharp and in one palette.
#
# tunehaul_skin_images(OUTPUT_DIR <dir> OUTPUTS <var>
#                      [IMAGES <name.svg>...]
#                      [ICONS <name.svg.in>...]
#                      [NORMAL_COLORS "<name>=<#RRGGBB>"...])
#
# Each IMAGES file becomes <dir>/<name>.png. Each ICONS file is a template whose colour is the
# placeholder @COLOR@; it becomes one PNG per button state: <name>.png normal (#5B6576, or the
# colour NORMAL_COLORS gives the icon), <name>2.png hot (the accent), <name>3.png pushed (the
# darker accent) and <name>4.png disabled (grey). Relative sources are taken from the calling
# folder. The PNG paths are appended to <var>; a PNG is rebuilt when its source changes and
# only then.
#
# tunehaul_use_skin_images(<target>): the target is built after the product's images and gets
# the resource folder they live in as the compile definition TUNEHAUL_SKIN_RES_DIR (the images
# are then in TUNEHAUL_SKIN_RES_DIR "/skin/image").

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

# Normal, hot, pushed and disabled: the file name suffix and the default colour of each state.
set(TUNEHAUL_ICON_STATE_SUFFIXES "" 2 3 4)
set(TUNEHAUL_ICON_STATE_COLORS "#5B6576" "#12A37F" "#0C7A5F" "#C3C9D4")
set(_tunehaul_icon_colour_script ${CMAKE_CURRENT_LIST_DIR}/SkinIconColour.cmake)

function(tunehaul_skin_images)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;OUTPUTS" "IMAGES;ICONS;NORMAL_COLORS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR OR NOT ARG_OUTPUTS)
    message(FATAL_ERROR "tunehaul_skin_images needs OUTPUT_DIR and OUTPUTS")
  endif()
  set(outputs ${${ARG_OUTPUTS}})

  foreach(svg IN LISTS ARG_IMAGES)
    cmake_path(ABSOLUTE_PATH svg BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET svg STEM name)
    set(png ${ARG_OUTPUT_DIR}/${name}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
                       COMMAND ${RSVG_CONVERT} ${svg} -o ${png}
                       DEPENDS ${svg} VERBATIM)
    list(APPEND outputs ${png})
  endforeach()

  # The coloured SVG of each state is an intermediate file in a folder of this output folder's
  # own, so two calls may convert the same icon into different folders.
  string(SHA1 dir_hash "${ARG_OUTPUT_DIR}")
  string(SUBSTRING ${dir_hash} 0 10 dir_hash)
  set(state_dir ${CMAKE_CURRENT_BINARY_DIR}/skin-icon-states-${dir_hash})
  set(icon_names)
  foreach(template IN LISTS ARG_ICONS)
    cmake_path(ABSOLUTE_PATH template BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET template FILENAME name)
    string(REGEX REPLACE "\\.svg\\.in$" "" name "${name}")
    list(APPEND icon_names ${name})
    set(colors ${TUNEHAUL_ICON_STATE_COLORS})
    foreach(entry IN LISTS ARG_NORMAL_COLORS)
      if(entry MATCHES "^${name}=(#[0-9A-Fa-f]+)$")
        list(REMOVE_AT colors 0)
        list(PREPEND colors ${CMAKE_MATCH_1})
      endif()
    endforeach()
    foreach(suffix color IN ZIP_LISTS TUNEHAUL_ICON_STATE_SUFFIXES colors)
      set(state_svg ${state_dir}/${name}${suffix}.svg)
      set(png ${ARG_OUTPUT_DIR}/${name}${suffix}.png)
      add_custom_command(OUTPUT ${png}
                         BYPRODUCTS ${state_svg}
                         COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
                         COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${template} -DCOLOR=${color}
                                 -DOUTPUT=${state_svg} -P ${_tunehaul_icon_colour_script}
                         COMMAND ${RSVG_CONVERT} ${state_svg} -o ${png}
                         DEPENDS ${template} ${_tunehaul_icon_colour_script} VERBATIM)
      list(APPEND outputs ${png})
    endforeach()
  endforeach()

  # A colour for an icon that is not converted here is a mistake in the caller's list.
  foreach(entry IN LISTS ARG_NORMAL_COLORS)
    if(NOT entry MATCHES "^(.+)=#[0-9A-Fa-f]+$" OR NOT CMAKE_MATCH_1 IN_LIST icon_names)
      message(FATAL_ERROR "tunehaul_skin_images: '${entry}' names no icon of ICONS")
    endif()
  endforeach()

  set(${ARG_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()

function(tunehaul_use_skin_images target)
  add_dependencies(${target} tunehaul_skin_images)
  target_compile_definitions(${target} PRIVATE TUNEHAUL_SKIN_RES_DIR="${TUNEHAUL_SKIN_RES_DIR}")
endfunction()
