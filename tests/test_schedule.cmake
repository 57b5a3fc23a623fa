# Read by CTest after the discovered tests are defined (TEST_INCLUDE_FILES in CMakeLists.txt).
#
# CTest starts the tests of highest COST first. It takes the costs from its record of earlier runs
# in the build folder (Testing/Temporary/CTestCostData.txt); a fresh build folder, as CI's, has none
# and runs the tests in their listed order, where the longest end-to-end tests come after the unit
# tests and finish long after everything else. Their seconds on a 2-core machine with 4 jobs, which
# also set each one's time limit: three times that, at least the 300 s of the other end-to-end
# tests and at most 1800 s, so a test that hangs holds the run for minutes, not for half an hour:
set(kv_longest_tests
  FullRunE2E.CloudEditionReachesFiveHundredPointsAndCollectsTheTrainingReward 805
  CurrencyWarsE2E.SeeleMeetsTheChoiceScreensAndFitsItsItemsInTheCloudEdition 348
  PowerRunnerE2E.CloudEditionSpendsThePlanSalvagesAFullRelicBagThenSpendsTheRest 240
  CurrencyWarsE2E.AglaeaPlaysATwoTurnMatchInTheCloudEdition 235
  ChallengeE2E.ApocalypticShadowClearsTheHighestUnlockedLevel 226
  ChallengeE2E.PureFictionClearsALevelAfterTheStoryAndThePrompt 222
  ChallengeE2E.MemoryOfChaosClearsTheRangeThenSeesTheModeFull 201
  DivergentE2E.ShortRunInTheCloudEditionIsCountedAndItsRewardsClaimed 191
  SimGameHeadless.RendersEveryScreenAndItsTemplatesStayDistinct 183
  DivergentE2E.OpenRunIsSettledThenACycleRunStartsWithThePresetTeamOnTheLocalClient 147
  ChallengeE2E.MemoryOneThroughTheDailyRoutineCountsItsGoal 139
  RedemptionE2E.CloudEditionPastesTheStoredCodesThroughThePage 124
  PowerRunnerE2E.LocalClientTopsUpSwitchesTeamBorrowsASupportAndPlaysOneRun 99
  FullRunE2E.DeadEndEndsWithItsScreenshotAfterTheMergedBatch 92
  WorkflowE2E.CloudEditionAttachesToTheBrowserAGameRunLeftOpen 91
  DailyLocalE2E.ReadsBothPagesPlaysThePhotoAndTrialGoalsAndCollectsTheReward 86
  BuildTargetAndActivityE2E.TargetListActivitiesHighlightsAndConesOnTheLocalClient 86
  TasksOnSim.AFullRelicBagWithNothingToSalvageFailsThreeRunsAndSendsItsPicture 83
  FullRunE2E.LoopModeStopsBelowTheLimitAndRunsAgainAtOnceAtTheLimit 81
  RedemptionE2E.LocalClientPastesTheStoredCodesFromTheXSelection 77
  ChallengeE2E.MemoryOneWinsTheFirstLevelInTheCloudEdition 73
  DivergentE2E.TakeOverFromTheEventStageOnTheLocalClientWithHeldKeys 65
  CurrencyWarsE2E.TakeOverFromThePlanningScreenOnTheLocalClient 61)
list(LENGTH kv_longest_tests kv_count)
math(EXPR kv_last "${kv_count} - 1")
foreach(i RANGE 0 ${kv_last} 2)
  math(EXPR j "${i} + 1")
  list(GET kv_longest_tests ${i} kv_name)
  list(GET kv_longest_tests ${j} kv_seconds)
  math(EXPR kv_limit "3 * ${kv_seconds}")
  if(kv_limit LESS 300)
    set(kv_limit 300)
  elseif(kv_limit GREATER 1800)
    set(kv_limit 1800)
  endif()
  set_tests_properties(${kv_name} PROPERTIES COST ${kv_seconds} TIMEOUT ${kv_limit})
endforeach()

# A test holds as many of CTest's job slots as the cores it keeps busy. CTest starts such a test
# only when that many slots are free at once, which is at the end of the run. This one spreads its
# template search over every core (1.2 cores on average on 2 cores, while the others use 0.2 to 0.9).
set_tests_properties(SimGameHeadless.RendersEveryScreenAndItsTemplatesStayDistinct PROPERTIES PROCESSORS 2)
# The runner gives the launcher's window a fixed 10 s to show after it starts the launcher, here a
# browser started cold: with 4 jobs on 2 cores it once missed them beside three other browser runs.
set_tests_properties(RunnerGameE2E.UpdateAndPreDownloadClickThroughTheMakersLauncher PROPERTIES PROCESSORS 2)
