# Prometheus alerting rules for kelvix-host's metrics, shipped with the
# tools: /usr/share/kelvix/prometheus/kelvix-alerts.yml.
set(rules_dir ${PROJECT_SOURCE_DIR}/packaging/prometheus)
install(FILES ${rules_dir}/kelvix-alerts.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvix/prometheus COMPONENT tools)

find_program(KELVIX_PROMTOOL promtool)
if(KELVIX_BUILD_TESTS AND KELVIX_PROMTOOL AND TARGET kelvix-host AND TARGET kelvix-sfpublish)
  add_test(NAME install.alert_rules_fire_on_real_metric_names
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/alert_rules_test.sh ${rules_dir}
      $<TARGET_FILE:kelvix-host> $<TARGET_FILE:kelvix-sfpublish> ${PROJECT_SOURCE_DIR}/providers/samples)
  set_tests_properties(install.alert_rules_fire_on_real_metric_names PROPERTIES TIMEOUT 120 LABELS external)
elseif(KELVIX_BUILD_TESTS AND NOT KELVIX_PROMTOOL)
  message(WARNING "promtool not found (apt-get install prometheus): the alerting rules go untested")
endif()
