# The interface (ui/dist) as part of the build: rebuilt only when its sources,
# its packages or its build settings change, so an unchanged tree keeps its
# packed assets and its linked program. The stamp records the last build.
file(GLOB_RECURSE PELLACOR_UI_INPUTS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/src/*
  ${PROJECT_SOURCE_DIR}/ui/public/*)
list(FILTER PELLACOR_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND PELLACOR_UI_INPUTS
  ${PROJECT_SOURCE_DIR}/ui/index.html
  ${PROJECT_SOURCE_DIR}/ui/package.json
  ${PROJECT_SOURCE_DIR}/ui/package-lock.json
  ${PROJECT_SOURCE_DIR}/ui/tsconfig.json
  ${PROJECT_SOURCE_DIR}/ui/vite.config.ts)
set(PELLACOR_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
add_custom_command(OUTPUT ${PELLACOR_UI_STAMP} ${PROJECT_SOURCE_DIR}/ui/dist/index.html
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-ui.sh ${PELLACOR_UI_STAMP}
  DEPENDS ${PELLACOR_UI_INPUTS} ${PROJECT_SOURCE_DIR}/scripts/build-ui.sh
  COMMENT "Building the interface (ui/dist)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(pellacor_ui ALL DEPENDS ${PELLACOR_UI_STAMP})
# The stored assets are packed from ui/dist once it is built.
if(TARGET pellacor_ui_assets)
  add_dependencies(pellacor_ui_assets pellacor_ui)
endif()
