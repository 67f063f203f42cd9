# The status page's files compiled into the exporter (VEX_WEB_ASSETS_SOURCE): ours from web/, and the
# charting library (uPlot) from the npm registry, fetched into the build tree by `npm ci` from the
# committed package.json and package-lock.json (its version pinned, its integrity hash checked).  Off,
# or without npm, the page has no chart and the build asks nothing of the network.
find_program(VEX_NPM npm)
if(VEX_NPM)
  set(chartDefault ON)
else()
  set(chartDefault OFF)
endif()
option(VEX_STATUS_PAGE_CHART "Fetch the status page's chart library from the npm registry at build time" ${chartDefault})
if(VEX_STATUS_PAGE_CHART AND NOT VEX_NPM)
  message(FATAL_ERROR "VEX_STATUS_PAGE_CHART is on and npm is not found: install npm, or set it OFF")
endif()

set(webSource "${CMAKE_CURRENT_SOURCE_DIR}/web")
set(webBuild "${CMAKE_CURRENT_BINARY_DIR}/web")
set(assetList "${webBuild}/assets.txt")
set(assetLines
  "index.html|text/html|${webSource}/index.html"
  "status.js|text/javascript|${webSource}/status.js"
  "status.css|text/css|${webSource}/status.css"
  "favicon.svg|image/svg+xml|${webSource}/favicon.svg")
set(assetFiles "${webSource}/index.html" "${webSource}/status.js" "${webSource}/status.css" "${webSource}/favicon.svg")
if(VEX_STATUS_PAGE_CHART)
  set(uplotDist "${webBuild}/node_modules/uplot/dist")
  add_custom_command(
    OUTPUT "${uplotDist}/uPlot.iife.min.js" "${uplotDist}/uPlot.min.css" "${webBuild}/node_modules/uplot/LICENSE"
    COMMAND "${CMAKE_COMMAND}" -E copy "${webSource}/package.json" "${webSource}/package-lock.json" "${webBuild}"
    COMMAND "${VEX_NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${uplotDist}/uPlot.iife.min.js" "${uplotDist}/uPlot.min.css"
            "${webBuild}/node_modules/uplot/LICENSE"
    DEPENDS "${webSource}/package.json" "${webSource}/package-lock.json"
    WORKING_DIRECTORY "${webBuild}"
    COMMENT "npm ci: the status page's chart library"
    VERBATIM)
  list(APPEND assetLines
    "uPlot.iife.min.js|text/javascript|${uplotDist}/uPlot.iife.min.js"
    "uPlot.min.css|text/css|${uplotDist}/uPlot.min.css"
    # Its licence (MIT) goes with the copy the exporter serves.
    "uPlot.LICENSE.txt|text/plain|${webBuild}/node_modules/uplot/LICENSE")
  list(APPEND assetFiles "${uplotDist}/uPlot.iife.min.js" "${uplotDist}/uPlot.min.css"
    "${webBuild}/node_modules/uplot/LICENSE")
endif()
list(JOIN assetLines "\n" assetText)
file(MAKE_DIRECTORY "${webBuild}")
file(CONFIGURE OUTPUT "${assetList}" CONTENT "${assetText}\n")
set(VEX_WEB_ASSETS_SOURCE "${webBuild}/web_assets.cpp")
add_custom_command(
  OUTPUT "${VEX_WEB_ASSETS_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" "-DASSET_LIST=${assetList}" "-DOUTPUT=${VEX_WEB_ASSETS_SOURCE}"
          "-DHAS_CHART=${VEX_STATUS_PAGE_CHART}" -P "${CMAKE_CURRENT_SOURCE_DIR}/embed_web_assets.cmake"
  DEPENDS ${assetFiles} "${assetList}" "${CMAKE_CURRENT_SOURCE_DIR}/embed_web_assets.cmake"
  COMMENT "Embedding the status page's files"
  VERBATIM)
