/*
 * Checks how the main window's placement survives a restart. On start, the stored values are read
 * from the configuration and turned into a size, a position and a maximised flag for the given
 * screen area. On quit, the geometry is turned back into the keys to store. The memory mode, such
 * as "size" or "position", decides in both directions which values take part.
 */
#include "app/window_geometry.h"
#include "module/config/config.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kv {
namespace {

// The minimum size, also used when none is restored, is 960 x 640. Centring halves the free space:
// (1920 - 960) / 2 = 480 and (1040 - 640) / 2 = 200. A stored position is clamped into the area.
// QRect::right() is 1919 for a width of 1920, so x = 5000 becomes 1919 - 960 = 959. For a window
// larger than the area the left and top edges win, which keeps its title bar reachable. The
// maximised flag is restored in the two modes that include the size.
TEST(WindowGeometry, PlacementOverMemoryStoredValuesAndScreenArea) {
    const QRect screen(0, 0, 1920, 1040);
    const QRect offset(100, 50, 1280, 720);  // an area that does not start at the origin
    struct Case {
        const char* name;
        StoredWindow stored;
        QRect area;
        QSize size;
        QPoint position;
        bool maximized;
    } cases[] = {
        {"size: stored width below the minimum",
         {"size", 800, 700, 10, 10, false},
         screen,
         {960, 700},
         {480, 170},
         false},
        {"size: larger size kept, centred",
         {"size", 1200, 800, std::nullopt, std::nullopt, false},
         screen,
         {1200, 800},
         {360, 120},
         false},
        {"size: maximised",
         {"size", 1000, 700, std::nullopt, std::nullopt, true},
         screen,
         {1000, 700},
         {460, 170},
         true},
        {"size: no stored size",
         {"size", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
         screen,
         {960, 640},
         {480, 200},
         false},
        {"position: inside", {"position", 1500, 900, 30, 40, true}, screen, {960, 640}, {30, 40}, false},
        {"position: clamped right and bottom",
         {"position", std::nullopt, std::nullopt, 5000, 5000, false},
         screen,
         {960, 640},
         {959, 399},
         false},
        {"position: clamped left and top",
         {"position", std::nullopt, std::nullopt, -300, -20, false},
         offset,
         {960, 640},
         {100, 50},
         false},
        {"position: only x stored centres",
         {"position", std::nullopt, std::nullopt, 30, std::nullopt, false},
         screen,
         {960, 640},
         {480, 200},
         false},
        {"size_and_position", {"size_and_position", 1000, 700, 200, 100, true}, screen, {1000, 700}, {200, 100}, true},
        {"size_and_position: window larger than area",
         {"size_and_position", 2000, 1200, 500, 500, false},
         offset,
         {2000, 1200},
         {100, 50},
         false},
        {"none", {"none", 1200, 800, 30, 40, true}, screen, {960, 640}, {480, 200}, false},
        {"unknown memory restores nothing",
         {"everything", 1200, 800, 30, 40, true},
         screen,
         {960, 640},
         {480, 200},
         false},
        {"centre ignores the area's origin",
         {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
         offset,
         {960, 640},
         {160, 40},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPlacement p = place_window(c.stored, c.area);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.maximized, c.maximized);
    }
}

// The maximised flag is stored in every mode here, even "none". Size and position are left out
// while the window is maximised, so the values of its normal state are not overwritten. The result
// is compared as a vector, so the order of the keys counts too.
TEST(WindowGeometry, WhatTheQuitStores) {
    using Stored = std::vector<std::pair<std::string, nlohmann::json>>;
    const QRect geometry(12, 34, 1111, 777);
    struct Case {
        std::string memory;
        bool maximized;
        Stored stored;
    } cases[] = {
        {"size", false, {{"window_maximized", false}, {"window_width", 1111}, {"window_height", 777}}},
        {"position", false, {{"window_maximized", false}, {"window_x", 12}, {"window_y", 34}}},
        {"size_and_position",
         false,
         {{"window_maximized", false},
          {"window_width", 1111},
          {"window_height", 777},
          {"window_x", 12},
          {"window_y", 34}}},
        {"none", false, {{"window_maximized", false}}},
        {"size_and_position", true, {{"window_maximized", true}}},
        {"none", true, {{"window_maximized", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory + (c.maximized ? " maximised" : ""));
        EXPECT_EQ(window_state_to_store(c.memory, c.maximized, geometry), c.stored);
    }
}

// The user's file is laid over the defaults of the example file. The width "wide" counts as not
// stored and does not fall back to the default 960, while the height 700.9 is cut to 700.
TEST(WindowGeometry, StoredValuesThatAreNotNumbersCountAsNotStored) {
    test::TempDir dir("korvell-geometry");
    dir.write("version.txt", "1.0");
    dir.write("example.yaml",
              "window_memory: \"size\"\nwindow_width: 960\nwindow_height: 640\nwindow_x: null\nwindow_y: null\n"
              "window_maximized: false\n");
    dir.write("config.yaml", "window_memory: position\nwindow_width: wide\nwindow_height: 700.9\nwindow_x: 15\n");
    Config config((dir / "version.txt").string(), (dir / "example.yaml").string(), (dir / "config.yaml").string());
    StoredWindow s = read_stored_window(config);
    EXPECT_EQ(s.memory, "position");
    EXPECT_EQ(s.width, std::nullopt);
    EXPECT_EQ(s.height, 700);
    EXPECT_EQ(s.x, 15);
    EXPECT_EQ(s.y, std::nullopt);  // null in the defaults: not stored yet
    EXPECT_FALSE(s.maximized);
}

}  // namespace
}  // namespace kv
