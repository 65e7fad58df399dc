// kelvon-monitor's interface for tests, served on its object only when it is started with
// --test-interface or --hold-computing; the automation interface stays as the real server has it.
// State answers "idle", "running", "held" or "finished" for the current computation; Release
// lets a held computation go on; Stall keeps the automation calls unanswered, as a stopped
// server does, StalledCalls counts them and Resume answers them.
#pragma once

namespace kp::monitor {

inline constexpr char TestInterfaceName[] = "org.kelvon.MonitoringTest";

} // namespace kp::monitor
