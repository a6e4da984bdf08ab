#pragma once
// The two small types the whole main panel shares: which body it shows and which drawer hangs
// below it.

enum class PanelMode { transfer, system };

// A drawer kind plus the tile index that only `detail` uses (0 processor, 1 graphics card,
// 2 memory, 3 disk). Two drawers are equal when their kinds are, and for `detail` their indexes.
struct PanelDrawer {
    enum class Kind { detail, none, alert, cafe, chat };
    Kind kind = Kind::none;
    int index = 0;

    static constexpr PanelDrawer detail(int index) { return {Kind::detail, index}; }
    static constexpr PanelDrawer none() { return {Kind::none, 0}; }
    static constexpr PanelDrawer alert() { return {Kind::alert, 0}; }
    static constexpr PanelDrawer cafe() { return {Kind::cafe, 0}; }
    static constexpr PanelDrawer chat() { return {Kind::chat, 0}; }

    bool isDetail() const { return kind == Kind::detail; }
    friend constexpr bool operator==(const PanelDrawer& a, const PanelDrawer& b) {
        return a.kind == b.kind && (a.kind != Kind::detail || a.index == b.index);
    }
};
