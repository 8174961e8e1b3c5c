;@+ 00000 A9 01 8D 00 21 60
; Starts from the base ROM: every byte must be as it was, except the six
; that the patch below writes at $008000 (file offset 0).
org $008000
lda #$01        ; force blank
sta $2100
rts
