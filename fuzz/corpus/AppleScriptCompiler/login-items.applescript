tell application "System Events"
  make login item at end with properties {path:"/Applications/Brindlemoor.app", hidden:false}
  set names to name of every login item
  if names contains "Brindlemoor" then delete login item "Brindlemoor"
end tell
