# Writes one state of a skin icon: the template SVG with its @COLOR@ placeholder replaced.
# cmake -DTEMPLATE=<name.svg.in> -DCOLOR=<#RRGGBB> -DOUTPUT=<state.svg> -P SkinIconColour.cmake
# Today's policies: under the old ones "@COLOR@" in a quoted argument is read as a variable.
cmake_minimum_required(VERSION 3.25)

file(READ ${TEMPLATE} svg)
# Without the placeholder every state would come out the same colour.
string(FIND "${svg}" "@COLOR@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no @COLOR@ placeholder")
endif()
string(REPLACE "@COLOR@" "${COLOR}" svg "${svg}")
file(WRITE ${OUTPUT} "${svg}")
