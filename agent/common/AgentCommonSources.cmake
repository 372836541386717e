# SPDX-License-Identifier: GPL-3.0-or-later
# The shared agent sources, for this tree's library and for the Windows agent's own build alike.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
set(KELVARIN_AGENT_COMMON_SOURCES
  ${_dir}/AgentConfig.cpp ${_dir}/Backoff.cpp ${_dir}/CommandRecognizer.cpp ${_dir}/HexText.cpp
  ${_dir}/IniFile.cpp ${_dir}/JournalStream.cpp ${_dir}/LogText.cpp ${_dir}/PinnedFingerprint.cpp ${_dir}/PowerCommandGate.cpp
  ${_dir}/Sha256.cpp ${_dir}/TokenHello.cpp ${_dir}/WakePacket.cpp ${_dir}/WakeRelayLimit.cpp)
