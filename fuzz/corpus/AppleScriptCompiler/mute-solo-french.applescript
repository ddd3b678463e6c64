        set scriptResult to "fail"
        tell application "System Events"
        tell process "Logic Pro X"
            set tracks_window to (1st window whose value of attribute "AXMain" is true)
            try
                set tracksGroupDescription to description of group 2 of group 1 of tracks_window
                set tracks_group_nr to 1
            end try
            try
                set tracksGroupDescription to description of group 2 of group 2 of tracks_window
                set tracks_group_nr to 2
            end try
            try
                set tracksGroupDescription to description of group 2 of group 3 of tracks_window
                set tracks_group_nr to 3
            end try
            try
                set tracksGroupDescription to description of group 2 of group 4 of tracks_window
                set tracks_group_nr to 4
            end try
                    
            try
                set mute_checkbox to (1st checkbox of UI element 1 of group 1 of scroll area 1 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window whose value of attribute "AXDescription" is "Muet ")
                try
                    set solo_checkbox to (1st checkbox of UI element 1 of group 1 of scroll area 1 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window whose value of attribute "AXDescription" is "Solo")
                    set scrollBar to scroll bar 2 of scroll area 2 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window
                    set scrollBarValue to value of attribute "AXValue" of scrollBar
                    click mute_checkbox
                    click solo_checkbox
                    tell scrollBar to if exists then set value to scrollBarValue
                    set scriptResult to "succes"
                end try
            on error
                return scriptResult
            end try
        end tell
        end tell
        return scriptResult