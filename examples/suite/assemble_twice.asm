;@+ #2 00000 A9 01
; Assembling the same source twice over the same ROM must give the same
; bytes as once.
org $008000
lda #$01
