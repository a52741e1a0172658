# Finds Chart.js as Debian's libjs-chart.js installs it, for the report
# page (--report), which inlines it. Sets ChartJs_FOUND, CHARTJS_FILE (the
# UMD build: chart.umd.js for Chart.js 4, chart.min.js for 3) and
# CHARTJS_VERSION. -DCHARTJS_FILE=PATH names another file. Not required:
# without it the host looks again at run time, and a page without a
# library has its tables and data but no charts.
find_file(CHARTJS_FILE NAMES chart.umd.min.js chart.umd.js chart.min.js
          PATHS /usr/share/javascript/chart.js /usr/local/share/javascript/chart.js
          NO_DEFAULT_PATH DOC "Chart.js UMD build inlined into --report pages")
if(CHARTJS_FILE)
  file(STRINGS ${CHARTJS_FILE} _chartjs_banner REGEX "Chart\\.js v[0-9]" LIMIT_COUNT 1)
  string(REGEX MATCH "[0-9][0-9A-Za-z.+-]*" CHARTJS_VERSION "${_chartjs_banner}")
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ChartJs REQUIRED_VARS CHARTJS_FILE VERSION_VAR CHARTJS_VERSION)
